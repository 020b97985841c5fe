/*
 * Turns an alarm record into journal bytes and back. Writer and Reader offer the same Int, Id and
 * Bytes calls, so the one CodeFields template walks the fields in a single order for both
 * directions. Encoding puts layout byte 2 in front, and decoding accepts layout 1 or 2. Reader
 * does not read past its input; it marks itself failed instead, so a short or over-long input
 * shows up only through Complete().
 */
#include "CentralStation/Alarms/AlarmRecCoding.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Layout 1 lacks the record key, which layout 2 adds at the end; both are
// read, layout 2 is written.
constexpr std::uint8_t kLayoutWithoutKey = 1;
constexpr std::uint8_t kLayoutVersion = 2;

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  template <typename T>
  void Int(T value) {
    using U = std::make_unsigned_t<T>;
    auto v = static_cast<U>(value);
    // Byte i holds bits 8i to 8i+7, lowest first: a uint16 of 0x1234 is appended as 0x34, 0x12.
    // Converting to unsigned first keeps the shifts defined for negative values.
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // An id as the 8 bytes of its double.
  void Id(DbId id) {
    const double value = id.value();
    std::uint64_t bits = 0;
    // Copies the double's bit pattern, so the id is written exactly, as a 64-bit integer.
    std::memcpy(&bits, &value, sizeof bits);
    Int(bits);
  }
  template <std::size_t N, typename C>
  void Bytes(const C (&field)[N]) {
    static_assert(sizeof(C) == 1);
    out_.append(reinterpret_cast<const char*>(field), N);
  }

 private:
  std::string& out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  void Int(T& value) {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    if (Take(sizeof(T))) {
      for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Rebuilds the value from the bytes Take just passed over, lowest first. When Take fails,
        // v stays 0 and the field is set to 0.
        v = static_cast<U>(v | static_cast<U>(static_cast<std::uint8_t>(in_[at_ - sizeof(T) + i])) << (8 * i));
      }
    }
    value = static_cast<T>(v);
  }
  void Id(DbId& id) {
    std::uint64_t bits = 0;
    Int(bits);
    double value = 0;
    std::memcpy(&value, &bits, sizeof bits);
    id = DbId(value);
  }
  template <std::size_t N, typename C>
  void Bytes(C (&field)[N]) {
    static_assert(sizeof(C) == 1);
    if (Take(N)) std::memcpy(field, in_.data() + at_ - N, N);
  }
  // Every byte read, none missing.
  bool Complete() const { return ok_ && at_ == in_.size(); }

 private:
  bool Take(std::size_t n) {
    // at_ never passes in_.size(), so the subtraction cannot wrap. After one failure every later
    // Take also fails, and the remaining fields are not filled.
    if (!ok_ || in_.size() - at_ < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// One field list for both directions, in the record's order.
template <typename Coder, typename Rec>
void CodeFields(Coder& c, Rec& rec, std::uint8_t layout) {
  c.Bytes(rec.body);
  c.Int(rec.flags);
  c.Bytes(rec.localTime);
  c.Int(rec.rxLine);
  c.Int(rec.prefixLength);
  c.Bytes(rec.automationText);
  c.Bytes(rec.description);
  c.Bytes(rec.displayText);
  c.Int(rec.automationState);
  c.Int(rec.peerPort);
  c.Int(rec.automationPort);
  c.Bytes(rec.peerIP);
  c.Bytes(rec.macText);
  c.Bytes(rec.rawMessage);
  c.Int(rec.rawLength);
  c.Bytes(rec.automationAnswer);
  c.Int(rec.receiverNumber);
  c.Int(rec.groupNumber);
  c.Int(rec.messageType);
  c.Int(rec.delay);
  c.Int(rec.dueTime);
  c.Id(rec.sharedId);
  c.Int(rec.ackExtra);
  c.Bytes(rec.eventText);
  c.Int(rec.originBits);
  c.Bytes(rec.localIP);
  c.Int(rec.connectionKind);
  // Leaving out the key makes layout 1 exactly kRecordKeySize bytes shorter, which
  // IsEncodedAlarmRecSize relies on.
  if (layout != kLayoutWithoutKey) c.Bytes(rec.recordKey);
}

}  // namespace

std::string EncodeAlarmRec(const AlarmRec& rec) {
  std::string out;
  out.reserve(sizeof(AlarmRec));
  out.push_back(static_cast<char>(kLayoutVersion));
  Writer writer(out);
  CodeFields(writer, rec, kLayoutVersion);
  return out;
}

bool DecodeAlarmRec(std::string_view bytes, AlarmRec& rec) {
  if (bytes.empty()) return false;
  const auto layout = static_cast<std::uint8_t>(bytes[0]);
  if (layout != kLayoutVersion && layout != kLayoutWithoutKey) return false;
  // CodeFields never touches the key for layout 1, so it is zeroed here; otherwise a value from
  // the caller's record would survive.
  if (layout == kLayoutWithoutKey) std::memset(rec.recordKey, 0, sizeof rec.recordKey);
  Reader reader(bytes.substr(1));
  CodeFields(reader, rec, layout);
  // Neither value is in the bytes. A decoded record holds no connection and has no queue id until
  // the queue gives one.
  rec.socket = -1;
  rec.id = 0;
  // Fails both when the bytes ran out and when bytes are left over.
  return reader.Complete();
}

bool IsEncodedAlarmRecSize(std::size_t size) {
  // Computed once, from a default record. Every field has a fixed width, so all records of one
  // layout encode to the same length, and layout 1 is that length minus the key.
  static const std::size_t current = EncodeAlarmRec(AlarmRec{}).size();
  return size == current || size == current - kRecordKeySize;
}
