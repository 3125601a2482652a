// kelvarin-hostfile: shows the host's record files as text and makes them
// from text, so a sysop can see what the door will read and build a test
// board without the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge.h"
#include "host/drop_file.h"
#include "host/figures.h"
#include "host/figures_run.h"
#include "platform/base/settings.h"
#include "platform/dos/file.h"
#include "platform/dos/own_files.h"
#include "platform/dos/record_file.h"
#include "platform/dos/runtime.h"
#include "tools/record_text.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFileError = 1;
constexpr int ExitUsage = 2;

constexpr const char* Program = "kelvarin-hostfile";

// Messages show what they were given (a field name from a description, a
// file name) with its control bytes as \xNN, so a bad description can never
// drive the terminal the message is read on. The line ends stay.
class EscapingBuffer final : public std::streambuf {
 public:
  explicit EscapingBuffer(std::streambuf* to) : to_(to) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\n') || b == 0x7F) {
      static constexpr char hex[] = "0123456789ABCDEF";
      const char text[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
      return to_->sputn(text, 4) == 4 ? c : traits_type::eof();
    }
    return to_->sputc(static_cast<char>(b));
  }
  int sync() override { return to_->pubsync(); }

 private:
  std::streambuf* to_;
};

std::ostream& Err() {
  static EscapingBuffer buffer(std::cerr.rdbuf());
  static std::ostream err(&buffer);
  return err;
}

const char* const HelpText =
    R"(Usage:
  kelvarin-hostfile dump [--kind KIND] FILE
  kelvarin-hostfile make KIND DESCRIPTION OUT
  kelvarin-hostfile convert DROPFILE OUT [NODE]
  kelvarin-hostfile figures KIND:PATH [--write FILE]
  kelvarin-hostfile --help

dump  prints every field of FILE that the door reads, one "Name = value" line
      each; texts are in double quotes, with bytes outside printable ASCII
      (and the quote and backslash) as \xNN. The kind of record is taken from the file name (PCEDOOR.DA<n>,
      EXPRESS.CF<n>, LASTCALL.DAT, BBS.DAT, in any letter case) unless --kind
      names it. A file shorter than one record is reported; the fields that
      are there are still shown.
make  writes OUT, one record of KIND, from DESCRIPTION: "Name = value" lines
      with the names dump prints; lines starting with # and blank lines are
      ignored; texts in double quotes, printable ASCII as it is and any
      other byte (CP437 characters, ESC) as \xNN, \" and \\ for a quote and
      a backslash; numbers in decimal or 0x hexadecimal. Fields not given are
      zero. OUT is written only when the whole description is good: an
      existing OUT in place, keeping its mode and owner (what follows its
      first record stays), a new one owner-only.

convert writes OUT, the door information record the door reads when it runs
      from DROPFILE (a host's DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or
      CHAIN.TXT, its format taken from its name or content) with node number
      NODE (0 to 9, default 0); a fault in DROPFILE is named with its line.

figures prints the board's figures, name, sysop and location as a run with
      KELVARIN_FIGURES=KIND:PATH would show them today (KIND text, synchronet,
      enigma or mystic), in the form a text: source holds them; with --write
      FILE it writes that text to FILE (whole, under a temporary name beside
      it, then renamed into place) for KELVARIN_FIGURES=text:FILE. A source
      that cannot be read is named with its file.

The KIND of dump and make is one of door-info, node-config, last-caller,
board-totals.

Exit codes: 0 done, 1 a file could not be read or written (or is shorter
than one record, or a figures source cannot be read), 2 bad command line or
bad description (or a bad line of a figures source).
)";

int Usage(const std::string& message) {
  Err() << Program << ": " << message << "\n"
        << "Try '" << Program << " --help'.\n";
  return ExitUsage;
}

std::string Reason() {
  return std::strerror(errno);
}

std::optional<tools::RecordKind> ParseKind(std::string_view name) {
  return tools::KindFromName(name);
}

// What dump is asked for: the file, and the kind of record when --kind
// names it.
struct DumpRequest {
  std::optional<tools::RecordKind> kind;
  std::optional<std::string> path;
};

// Reads dump's arguments into rq: ExitOk, or the exit code of a usage error
// already reported.
int ReadDumpArgs(const std::vector<std::string_view>& args, DumpRequest& rq) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string_view kindName;
    if (arg == "--kind") {
      if (i + 1 >= args.size()) {
        return Usage("--kind needs a KIND");
      }
      kindName = args[++i];
    } else if (arg.starts_with("--kind=")) {
      kindName = arg.substr(7);
    } else if (arg.starts_with("-") && arg != "-") {
      return Usage("unknown option '" + std::string(arg) + "'");
    } else if (rq.path) {
      return Usage("dump takes one FILE");
    } else {
      rq.path = std::string(arg);
      continue;
    }
    rq.kind = ParseKind(kindName);
    if (!rq.kind) {
      return Usage("unknown KIND '" + std::string(kindName) + "'");
    }
  }
  return ExitOk;
}

// Reads the first record's worth of path into bytes (less when the file is
// shorter) and the file's whole size into total. False, with the reason
// reported, when the file cannot be read.
bool ReadFirstRecord(const std::string& path, std::size_t size, std::vector<std::uint8_t>& bytes,
                     std::uintmax_t& total) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec)) {
    Err() << Program << ": " << path << ": cannot read: " << (in ? "is a directory" : Reason())
          << "\n";
    return false;
  }
  bytes.resize(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (in.bad()) {
    Err() << Program << ": " << path << ": read error: " << Reason() << "\n";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
  total = ec ? bytes.size() : fileSize;
  return true;
}

int Dump(const std::vector<std::string_view>& args) {
  DumpRequest rq;
  if (const int code = ReadDumpArgs(args, rq); code != ExitOk) {
    return code;
  }
  if (!rq.path) {
    return Usage("dump needs a FILE");
  }
  const std::string& path = *rq.path;
  const std::optional<tools::RecordKind> kind = rq.kind ? rq.kind : tools::KindFromFileName(path);
  if (!kind) {
    return Usage("cannot tell the kind of record from the name '" + path +
                 "'; give --kind door-info|node-config|last-caller|board-totals");
  }
  const std::size_t size = tools::RecordSize(*kind);
  std::vector<std::uint8_t> bytes;
  std::uintmax_t total = 0;
  if (!ReadFirstRecord(path, size, bytes, total)) {
    return ExitFileError;
  }

  std::cout << "# " << path << ": " << total << " bytes\n";
  const bool shortFile = bytes.size() < size;
  if (shortFile) {
    std::cout << "# shorter than one record: the door would fail to read it\n";
  } else if (total > size) {
    std::cout << "# the door reads only the first record\n";
  }
  std::cout << tools::DumpRecord(*kind, bytes);
  std::cout.flush();
  if (shortFile) {
    Err() << Program << ": " << path << ": the file has " << bytes.size()
          << " bytes, less than one " << tools::KindName(*kind) << " record (" << size
          << " bytes); the door would fail to read it\n";
    return ExitFileError;
  }
  return std::cout ? ExitOk : ExitFileError;
}

// An OUT that is there already is a host file: it is rewritten in place,
// as a door writes one back, held with all DOS sharing denied, so that its
// mode and owner (a 0600 file the board's user owns) stay, a door that has
// it open makes the tool refuse, and a door that comes while it writes
// waits for its next try. A new OUT is made whole under a temporary name
// beside it and renamed into place, owner-only unless the umask asks for
// less, so it is either not there or the whole record.
bool WriteWhole(const std::string& out, const std::vector<std::uint8_t>& bytes) {
  struct stat existing {};
  if (::stat(out.c_str(), &existing) != 0) {
    if (errno != ENOENT) {
      Err() << Program << ": " << out << ": cannot write: " << Reason() << "\n";
      return false;
    }
    const std::string why = platform::WriteWholeFile(
        out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (why.empty()) {
      return true;
    }
    Err() << Program << ": " << out << ": cannot write: " << why << "\n";
    return false;
  }
  // A FIFO would hold the tool until somebody read it, a device would take
  // the record wherever it goes.
  if (!S_ISREG(existing.st_mode)) {
    Err() << Program << ": " << out << ": is not a regular file; nothing was written\n";
    return false;
  }
  platform::RecordFile held;
  platform::SetFileModeByte(0x12);
  held.Assign(out);
  held.Reset(bytes.size());
  std::uint16_t code = platform::IOResult();
  platform::SetFileModeByte(2);
  if (code == platform::doserr::AccessDenied) {
    Err() << Program << ": " << out
          << ((existing.st_mode & 0222) != 0
                  ? ": in use by another program (a door on line?); nothing was written\n"
                  : ": is read-only; nothing was written\n");
    return false;
  }
  if (code == 0) {
    held.Write(bytes);
    code = platform::IOResult();
  }
  if (held.IsOpen()) {
    held.Close();
    const std::uint16_t closed = platform::IOResult();
    code = code != 0 ? code : closed;
  }
  if (code != 0) {
    Err() << Program << ": " << out << ": cannot write (DOS error " << code << ")\n";
    return false;
  }
  return true;
}

int Make(const std::vector<std::string_view>& args) {
  if (args.size() != 3) {
    return Usage("make needs KIND DESCRIPTION OUT");
  }
  const auto kind = ParseKind(args[0]);
  if (!kind) {
    return Usage("unknown KIND '" + std::string(args[0]) + "'");
  }
  const std::string descriptionPath(args[1]);
  const std::string out(args[2]);

  std::ifstream in(descriptionPath, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(descriptionPath, ec)) {
    Err() << Program << ": " << descriptionPath
          << ": cannot read: " << (in ? "is a directory" : Reason()) << "\n";
    return ExitFileError;
  }
  const std::string description((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (in.bad()) {
    Err() << Program << ": " << descriptionPath << ": read error: " << Reason() << "\n";
    return ExitFileError;
  }

  const tools::MadeRecord made = tools::MakeRecord(*kind, description);
  if (!made.Ok()) {
    for (const auto& error : made.errors) {
      Err() << descriptionPath << ":" << error.line << ": " << error.message << "\n";
    }
    Err() << Program << ": " << out << " not written\n";
    return ExitUsage;
  }
  const auto named = tools::KindFromFileName(out);
  if (named && *named != *kind) {
    Err() << Program << ": note: the name " << out << " is that of a " << tools::KindName(*named)
          << " file, but it gets a " << tools::KindName(*kind) << " record\n";
  }
  return WriteWhole(out, made.bytes) ? ExitOk : ExitFileError;
}

// The record the bridge would write for a run from the drop file, so that a
// sysop can dump what the door will read before a caller comes.
int Convert(const std::vector<std::string_view>& args) {
  if (args.size() != 2 && args.size() != 3) {
    return Usage("convert needs DROPFILE OUT [NODE]");
  }
  std::uint8_t node = 0;
  if (args.size() == 3) {
    if (args[2].size() != 1 || args[2][0] < '0' || args[2][0] > '9') {
      return Usage("NODE must be 0 to 9, as the door's -N switch takes it");
    }
    node = static_cast<std::uint8_t>(args[2][0] - '0');
  }
  const host::DropRead read = host::ReadDropFile(std::string(args[0]));
  if (read.fault) {
    std::cerr << Program << ": " << host::FaultText(*read.fault) << "\n";
    return read.fault->line > 0 ? ExitUsage : ExitFileError;
  }
  const hostfiles::DoorInfoRecord record = host::BuildDoorInfo(*read.file, node, false);
  const std::vector<std::uint8_t> bytes(record.Bytes().begin(), record.Bytes().end());
  return WriteWhole(std::string(args[1]), bytes) ? ExitOk : ExitFileError;
}

// The figures a run would show, read as the bridge reads them, in the
// text: form; so that a sysop sees what the door will show before a caller
// does, and a board whose host lives elsewhere can be given a text: source.
int Figures(const std::vector<std::string_view>& args) {
  std::optional<std::string_view> value;
  std::optional<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--write") {
      if (i + 1 >= args.size()) return Usage("--write needs a FILE");
      out = std::string(args[++i]);
    } else if (args[i].starts_with("--write=")) {
      out = std::string(args[i].substr(8));
    } else if (args[i].starts_with("-")) {
      return Usage("unknown option '" + std::string(args[i]) + "'");
    } else if (value) {
      return Usage("figures takes one KIND:PATH");
    } else {
      value = args[i];
    }
  }
  if (!value) return Usage("figures needs KIND:PATH");
  if (out && out->empty()) return Usage("--write needs a FILE");
  const host::FiguresSourceRead source = host::ParseFiguresSource(*value);
  if (!source.source) return Usage("KIND:PATH '" + std::string(*value) + "' " + source.problem);
  const platform::DosDate today = platform::GetDate();
  const host::FiguresRead read = host::ReadFigures(*source.source, today);
  if (read.fault) {
    Err() << Program << ": " << host::FaultText(*read.fault) << "\n";
    return read.fault->line > 0 ? ExitUsage : ExitFileError;
  }
  char date[32];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", today.year, today.month, today.day);
  std::string text = "# The board's figures as a run shows them, read from " +
                     platform::EscapeControls(*value) + " on " + date + ".\n";
  std::string clamped;
  for (const std::string& field : read.figures->clamped) {
    clamped += (clamped.empty() ? "" : ", ") + field;
  }
  if (!clamped.empty()) text += "# Too large for their fields, clamped or cut: " + clamped + "\n";
  text += host::FiguresText(*read.figures);
  std::cout << text;
  std::cout.flush();
  if (!std::cout) return ExitFileError;
  if (!out) return ExitOk;
  const std::string why = platform::WriteWholeFile(*out, text);
  if (!why.empty()) {
    Err() << Program << ": " << *out << ": cannot write: " << why << "\n";
    return ExitFileError;
  }
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    return Usage("no command given");
  }
  const std::string_view command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << HelpText;
    return ExitOk;
  }
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << HelpText;
      return ExitOk;
    }
  }
  if (command == "dump") {
    return Dump(args);
  }
  if (command == "make") {
    return Make(args);
  }
  if (command == "convert") {
    return Convert(args);
  }
  if (command == "figures") {
    return Figures(args);
  }
  return Usage("unknown command '" + std::string(command) + "'");
}
