#include "host/drop_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/base/settings.h"
#include "platform/dos/own_files.h"

namespace host {

namespace {

// Far more than the 52 lines of the longest format: a file this big is no
// drop file, and reading it whole would only cost memory.
constexpr std::size_t MostBytes = std::size_t{64} * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  const std::size_t eof = text.find('\x1A');
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A whole number as hosts write them. Hosts that mean "no limit" write a
// number far past any field ("999999999999"): it saturates instead of
// failing, and the record's range clamps it later.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
      value = std::numeric_limits<std::int64_t>::max();
      continue;
    }
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The leading number of a text ("2400 BAUD,N,8,1").
std::optional<std::int64_t> LeadingNumber(std::string_view text) {
  text = Trim(text);
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n == 0 ? std::nullopt : WholeNumber(text.substr(0, n));
}

// "COM1:", "COM1", "com0": the port number, or nothing.
std::optional<std::int64_t> ComName(std::string_view text) {
  text = Trim(text);
  if (text.size() < 4 || platform::LowerAscii(text.substr(0, 3)) != "com") return std::nullopt;
  text.remove_prefix(3);
  if (text.ends_with(':')) text.remove_suffix(1);
  return WholeNumber(text);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::uint16_t SecurityLevel(std::int64_t v) {
  return static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// A line as a fault quotes it: its first 40 characters, control bytes
// escaped. Enough to find the line; a file that is no drop file at all
// (a link gone astray, the wrong file named) is not spread into the log.
constexpr std::size_t QuotedMost = 40;
std::string Quoted(std::string_view line) {
  const bool cut = line.size() > QuotedMost;
  return "\"" + platform::EscapeControls(line.substr(0, QuotedMost)) + (cut ? "...\"" : "\"");
}

// One file's lines, and the faults that name them.
class Reader {
 public:
  Reader(std::string_view path, DropFormat format, std::string_view text)
      : path_(path), format_(format), lines_(SplitLines(text)) {}

  bool HasLines(std::size_t count, DropFault& fault) const {
    if (lines_.size() >= count) return true;
    fault = {std::string(path_), static_cast<int>(lines_.size() + 1),
             "the file ends after " + std::to_string(lines_.size()) + " lines; " +
                 std::string(FormatName(format_)) + " has at least " + std::to_string(count)};
    return false;
  }
  std::string_view Text(std::size_t line) const { return lines_[line - 1]; }
  std::string Field(std::size_t line) const { return std::string(Trim(Text(line))); }

  // The number on a line, or a fault saying what the line should hold.
  std::optional<std::int64_t> Number(std::size_t line, std::string_view what,
                                     std::optional<DropFault>& fault) const {
    return Checked(line, what, WholeNumber(Text(line)), fault);
  }
  std::optional<std::int64_t> Checked(std::size_t line, std::string_view what,
                                      std::optional<std::int64_t> value,
                                      std::optional<DropFault>& fault) const {
    if (!value && !fault) {
      fault = DropFault{std::string(path_), static_cast<int>(line),
                        "expected " + std::string(what) + ", found " + Quoted(Text(line))};
    }
    return value;
  }
  DropFault At(std::size_t line, std::string problem) const {
    return {std::string(path_), static_cast<int>(line), std::move(problem)};
  }

 private:
  std::string_view path_;
  DropFormat format_;
  std::vector<std::string_view> lines_;
};

DropRead ReadDoor32(const Reader& r) {
  DropRead out;
  DropFault missing;
  if (!r.HasLines(11, missing)) return {std::nullopt, missing};
  std::optional<DropFault>& fault = out.fault;
  const auto comm = r.Number(1, "the comm type (0 local, 1 serial, 2 telnet)", fault);
  const auto handle = r.Number(2, "the comm or socket handle, a number", fault);
  const auto baud = r.Number(3, "the baud rate, a number", fault);
  const auto security = r.Number(8, "the security level, a number", fault);
  const auto minutes = r.Number(9, "the minutes left, a number", fault);
  const auto emulation =
      r.Number(10, "the emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MAX)", fault);
  const auto node = r.Number(11, "the node number, a number", fault);
  if (fault) return out;
  if (*comm < 0 || *comm > 2) {
    out.fault = r.At(1, "expected the comm type 0 (local), 1 (serial) or 2 (telnet), found " +
                            std::to_string(*comm));
    return out;
  }
  DropFile f;
  f.format = DropFormat::Door32Sys;
  f.connection = *comm == 0   ? Connection::Local
                 : *comm == 1 ? Connection::Serial
                              : Connection::Socket;
  // Hosts that hand the caller over as stdio write -1 (or 0 for local).
  f.handle = *handle < 0 ? -1 : *handle;
  f.baud = *baud;
  f.userName = r.Field(6).empty() ? r.Field(7) : r.Field(6);
  f.securityLevel = SecurityLevel(*security);
  f.minutesLeft = *minutes;
  f.ansi = *emulation != 0;
  f.node = *node;
  out.file = f;
  return out;
}

DropRead ReadDoorSys(const Reader& r) {
  DropRead out;
  DropFault missing;
  if (!r.HasLines(31, missing)) return {std::nullopt, missing};
  std::optional<DropFault>& fault = out.fault;
  const auto port = r.Checked(1, "the port as COM0: (local) to COM8:", ComName(r.Text(1)), fault);
  const auto baud = r.Number(2, "the baud rate, a number", fault);
  const auto node = r.Number(4, "the node number, a number", fault);
  const auto security = r.Number(15, "the security level, a number", fault);
  const auto minutes = r.Number(19, "the minutes left, a number", fault);
  if (fault) return out;
  DropFile f;
  f.format = DropFormat::DoorSys;
  f.connection = *port == 0 ? Connection::Local : Connection::Line;
  f.baud = *baud;
  f.node = *node;
  f.userName = r.Field(10);
  f.location = r.Field(11);
  f.securityLevel = SecurityLevel(*security);
  f.minutesLeft = *minutes;
  const std::string graphics = Upper(r.Field(20));
  f.ansi = graphics == "GR" || graphics == "RIP";
  out.file = f;
  return out;
}

// DORINFO1.DEF .. DORINFO9.DEF are nodes 1 to 9, DORINFO0.DEF node 10,
// DORINFOA.DEF .. DORINFOZ.DEF nodes 11 to 36.
std::optional<std::int64_t> DorInfoNode(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = Upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.size() != 12 || !name.starts_with("DORINFO") || !name.ends_with(".DEF"))
    return std::nullopt;
  const char c = name[7];
  if (c >= '1' && c <= '9') return c - '0';
  if (c == '0') return 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 11;
  return std::nullopt;
}

DropRead ReadDorInfo(std::string_view path, const Reader& r) {
  DropRead out;
  DropFault missing;
  if (!r.HasLines(13, missing)) return {std::nullopt, missing};
  std::optional<DropFault>& fault = out.fault;
  const auto port = r.Checked(4, "the port as COM0 (local) to COM8", ComName(r.Text(4)), fault);
  const auto baud =
      r.Checked(5, "the line's rate as \"2400 BAUD,N,8,1\"", LeadingNumber(r.Text(5)), fault);
  const auto graphics = r.Number(10, "the graphics (0 none, 1 ANSI), a number", fault);
  const auto security = r.Number(11, "the security level, a number", fault);
  const auto minutes = r.Number(12, "the minutes left, a number", fault);
  if (fault) return out;
  DropFile f;
  f.format = DropFormat::DorInfo;
  f.connection = *port == 0 ? Connection::Local : Connection::Line;
  f.baud = *baud;
  f.userName = std::string(Trim(r.Field(7) + " " + r.Field(8)));
  f.location = r.Field(9);
  f.ansi = *graphics != 0;
  f.securityLevel = SecurityLevel(*security);
  f.minutesLeft = *minutes;
  f.node = DorInfoNode(path);
  out.file = f;
  return out;
}

DropRead ReadChainTxt(const Reader& r) {
  DropRead out;
  DropFault missing;
  if (!r.HasLines(31, missing)) return {std::nullopt, missing};
  std::optional<DropFault>& fault = out.fault;
  const auto security = r.Number(11, "the security level, a number", fault);
  const auto ansi = r.Number(14, "the ANSI flag (1 ANSI, 0 none)", fault);
  const auto seconds = r.Number(16, "the time allowed on in seconds, a number", fault);
  const bool local = Upper(r.Field(21)) == "KB";
  const auto baud = local ? std::optional<std::int64_t>(0)
                          : r.Number(21, "the baud rate, or KB for a local caller", fault);
  if (fault) return out;
  DropFile f;
  f.format = DropFormat::ChainTxt;
  f.connection = local ? Connection::Local : Connection::Line;
  f.baud = *baud;
  f.userName = r.Field(3).empty() ? r.Field(2) : r.Field(3);
  f.securityLevel = SecurityLevel(*security);
  f.ansi = *ansi != 0;
  // Whole minutes only: a caller is never given the part of a minute the
  // host did not grant.
  f.minutesLeft = *seconds / 60;
  out.file = f;
  return out;
}

std::optional<DropFormat> FormatFromContent(std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  if (lines.empty()) return std::nullopt;
  if (ComName(lines[0])) return DropFormat::DoorSys;
  const auto comm = WholeNumber(lines[0]);
  if (comm && *comm >= 0 && *comm <= 2 && lines.size() >= 11) return DropFormat::Door32Sys;
  return std::nullopt;
}

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// starts none (a continuation byte, or a lead of the old five- and six-byte
// forms).
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The code point of the n-byte sequence at the start of text, or nothing
// when it is not one a host meant: a continuation byte missing, an overlong
// form, a surrogate, or beyond Unicode.
std::optional<char32_t> DecodeSequence(std::string_view text, std::size_t n) {
  constexpr unsigned char leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  constexpr char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t cp = static_cast<unsigned char>(text[0]) & leadBits[n];
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

bool DecodeUtf8(std::string_view text, std::u32string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
    if (n == 0 || i + n > text.size()) return false;
    const std::optional<char32_t> cp = DecodeSequence(text.substr(i, n), n);
    if (!cp) return false;
    out.push_back(*cp);
    i += n;
  }
  return true;
}

}  // namespace

std::string_view FormatName(DropFormat format) {
  switch (format) {
    case DropFormat::Door32Sys:
      return "DOOR32.SYS";
    case DropFormat::DoorSys:
      return "DOOR.SYS";
    case DropFormat::DorInfo:
      return "DORINFO.DEF";
    case DropFormat::ChainTxt:
      return "CHAIN.TXT";
  }
  return "";
}

std::string FaultText(const DropFault& fault) {
  std::string text = fault.file;
  if (fault.line > 0) text += " line " + std::to_string(fault.line);
  return text + ": " + fault.problem;
}

std::optional<DropFormat> FormatFromName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = Upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name == "DOOR32.SYS") return DropFormat::Door32Sys;
  if (name == "DOOR.SYS") return DropFormat::DoorSys;
  if (name == "CHAIN.TXT") return DropFormat::ChainTxt;
  if (DorInfoNode(path)) return DropFormat::DorInfo;
  return std::nullopt;
}

namespace {

// A file under another name is known by its first line: the problem names
// that line, what a format would have there, and what the line holds.
DropFault UnknownFormat(std::string_view path, std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  const std::string found =
      lines.empty() ? "the file is empty"
                    : "found \"" + platform::EscapeControls(lines.front()) + "\"" +
                          (lines.size() < 11 && WholeNumber(lines.front())
                               ? " in a file of " + std::to_string(lines.size()) + " lines"
                               : "");
  return DropFault{std::string(path), 1,
                   "expected COM0: to COM8: (DOOR.SYS) or the comm type 0, 1 or 2 of a "
                   "DOOR32.SYS of 11 lines, " +
                       found +
                       "; a file of another format needs its format's name (DOOR32.SYS, "
                       "DOOR.SYS, DORINFOn.DEF, CHAIN.TXT)"};
}

// A byte-order mark some editors and hosts put first: no character of the
// file's first line, but invisible in a message about it.
std::string_view WithoutByteOrderMark(std::string_view text) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  if (text.starts_with(mark)) text.remove_prefix(mark.size());
  return text;
}

}  // namespace

DropRead ParseDropFile(std::string_view path, std::string_view file) {
  const std::string_view text = WithoutByteOrderMark(file);
  std::optional<DropFormat> format = FormatFromName(path);
  if (!format) format = FormatFromContent(text);
  if (!format) return {std::nullopt, UnknownFormat(path, text)};
  const Reader r(path, *format, text);
  switch (*format) {
    case DropFormat::Door32Sys:
      return ReadDoor32(r);
    case DropFormat::DoorSys:
      return ReadDoorSys(r);
    case DropFormat::DorInfo:
      return ReadDorInfo(path, r);
    case DropFormat::ChainTxt:
      return ReadChainTxt(r);
  }
  return {};
}

namespace {

// A drop file reached through a symbolic link at its name is read only when
// the link and the file it leads to are both the door's user's: links the
// sysop made are theirs to make, and one planted by anybody else (at a file
// the door, run as root, could read and quote) is refused before it is
// followed. Why not, or nothing.
std::optional<std::string> LinkProblem(const std::string& path, bool& link) {
  const platform::NamedFile named = platform::LookAtName(path);
  link = named.link;
  if (named.problem || !link) return named.problem;
  if (named.st.st_uid != ::geteuid()) {
    return "is a symbolic link to a file of another user (uid " + std::to_string(named.st.st_uid) +
           ") than the door's";
  }
  return std::nullopt;
}

}  // namespace

DropRead ReadDropFile(const std::string& path) {
  const auto failed = [&path](const std::string& why) {
    return DropRead{std::nullopt, DropFault{path, 0, why}};
  };
  bool link = false;
  if (const auto problem = LinkProblem(path, link)) return failed(*problem);
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    return failed(errno == ELOOP ? "is a symbolic link"
                                 : "cannot be read: " + std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed("is not a regular file");
  }
  // What was opened through the link is still the door's user's own.
  if (link && st.st_uid != ::geteuid()) {
    ::close(fd);
    return failed("is a symbolic link to a file of another user (uid " + std::to_string(st.st_uid) +
                  ") than the door's");
  }
  if (static_cast<std::uint64_t>(st.st_size) > MostBytes) {
    ::close(fd);
    return failed("is " + std::to_string(st.st_size) + " bytes, too large for a drop file");
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return ParseDropFile(path, text);
}

std::string ToCp437(std::string_view text) {
  std::u32string decoded;
  const bool utf8 = DecodeUtf8(text, decoded);
  std::string out;
  if (!utf8) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      out += b < 0x20 || b == 0x7F ? '?' : c;
    }
    return out;
  }
  for (const char32_t cp : decoded) {
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (unsigned code = 0x80; code <= 0xFF; ++code) {
      if (platform::Cp437Glyph(static_cast<std::uint8_t>(code)) == cp) {
        mapped = static_cast<char>(code);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

}  // namespace host
