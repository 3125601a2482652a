#include "comm/driver_table.h"

#include "comm/comm_fixture.h"

namespace comm {
namespace {

TEST(DriverTable, EverySlotWithoutADriverSays8905) {
  StartDriverTable();
  platform::SetExitProc(nullptr);
  PortRecord record;
  PortRef p = &record;
  std::uint8_t c = 0;
  AsyncError() = 0;
  Drivers().TransmitChar(p, 'a');
  EXPECT_EQ(AsyncError(), 8905);
  AsyncError() = 0;
  EXPECT_FALSE(Drivers().CharAvailable(p));
  EXPECT_EQ(AsyncError(), 8905);
  AsyncError() = 0;
  EXPECT_EQ(Drivers().ReadModemStatus(p), 0);
  EXPECT_EQ(AsyncError(), 8905);
  AsyncError() = 0;
  Drivers().ReceiveChar(p, c);
  EXPECT_EQ(AsyncError(), 8905);
  AsyncError() = 0;
  Drivers().SetPortResources(0, 0, 0, 0);
  EXPECT_EQ(AsyncError(), 8905);
  Drivers().ReportPortError(p, 12345);
  EXPECT_EQ(AsyncError(), 12345);
}

void MarkTransmit(PortRef, std::uint8_t) {
  AsyncError() = 1;
}
bool MarkAvailable(PortRef) {
  AsyncError() = 2;
  return true;
}

TEST(DriverTable, InstallReplacesTheProvidedSlotsAndKeepsTheOthers) {
  StartDriverTable();
  platform::SetExitProc(nullptr);
  PortRecord record;
  PortRef p = &record;
  InstallDriver(DriverSlotTable{.TransmitChar = MarkTransmit});
  Drivers().TransmitChar(p, 'a');
  EXPECT_EQ(AsyncError(), 1);
  EXPECT_FALSE(Drivers().CharAvailable(p));
  EXPECT_EQ(AsyncError(), 8905);
  // A second driver over the first: its slot wins, the first's stays where
  // the second has none.
  InstallDriver(DriverSlotTable{.CharAvailable = MarkAvailable});
  EXPECT_TRUE(Drivers().CharAvailable(p));
  EXPECT_EQ(AsyncError(), 2);
  Drivers().TransmitChar(p, 'a');
  EXPECT_EQ(AsyncError(), 1);
  InstallNoDriver();
  Drivers().TransmitChar(p, 'a');
  EXPECT_EQ(AsyncError(), 8905);
}

TEST(DriverTable, OptionsNeverTouchTheSlaveBit) {
  PortRecord r;
  r.Options = 0x0077;
  SetPortOptions(&r, 0x1000);
  EXPECT_EQ(r.Options, 0x0077);
  SetPortOptions(&r, 0x1100);
  EXPECT_EQ(r.Options, 0x0177);
  r.Options = 0x1077;
  ClearPortOptions(&r, 0x1077);
  EXPECT_EQ(r.Options, 0x1000);
  EXPECT_TRUE(PortOptionsSet(&r, 0));
  EXPECT_TRUE(PortOptionsSet(&r, 0x1000));
  EXPECT_FALSE(PortOptionsSet(&r, 0x1010));
}

struct Hooked {
  int calls = 0;
  std::uint16_t code = 0;
};
void CountingHook(void* data, ErrorReport& report) {
  auto* h = static_cast<Hooked*>(data);
  ++h->calls;
  h->code = report.Code;
}

struct ReportCase {
  bool hook;
  bool reduce;
  bool reduceOnlyAfterHook;
  std::uint16_t result;
  int calls;
};
class Reporting : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Reporting, HookAndReduction) {
  PortRecord r;
  Hooked h;
  r.ErrorHook = GetParam().hook ? CountingHook : NoErrorHook;
  r.ErrorHookData = &h;
  r.ReduceErrorCodes = GetParam().reduce;
  ReportThroughHook(&r, 12923, GetParam().reduceOnlyAfterHook);
  EXPECT_EQ(AsyncError(), GetParam().result);
  EXPECT_EQ(h.calls, GetParam().calls);
  if (h.calls) {
    EXPECT_EQ(h.code, 12923);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reporting,
                         ::testing::Values(ReportCase{false, false, false, 12923, 0},
                                           ReportCase{false, true, false, 2923, 0},
                                           ReportCase{false, true, true, 12923, 0},
                                           ReportCase{true, true, true, 2923, 1},
                                           ReportCase{true, false, false, 12923, 1}));

TEST(LayerRoutines, InRangeIsInclusive) {
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));
}

TEST(LayerRoutines, AllocationFailureYieldsNullUnderThePolicy) {
  StartLayerRoutines();
  platform::SetHeapLimit(platform::HeapInUse() + 10);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_FALSE(AllocateOrNull(p, 11));
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(AllocateOrNull(p, 10));
  ReleaseAndClear(p, 10);
  EXPECT_EQ(p, nullptr);
  ReleaseAndClear(p, 10);  // a null pointer is left alone
  platform::ClearHeapLimit();
  platform::SetHeapFailureYieldsNull(false);
}

}  // namespace
}  // namespace comm
