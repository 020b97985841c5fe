// The communicator endpoint: its life, its listeners' start and restarts,
// the shared cipher and the dispatcher's hooks.
#include "CentralStation/Listeners/PCSProtocol.h"

#include "CentralStation/Alarms/AlarmDisplay.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/Checks.h"
#include "foundation/Trace.h"
#include "platform/InstanceSlot.h"

namespace {

// The recorded instance; written only by the constructor and destructor.
platform::InstanceSlot<PCSProtocol> gInstance;

// The role the display line shows: the recorded instance's, else primary.
int InstanceRole() {
  // Looks the slot up on every call, so once the instance is released the display line falls back
  // to role 1 (primary).
  const PCSProtocol* protocol = gInstance.Get();
  return protocol == nullptr ? 1 : protocol->Settings().GetThisRole();
}

}  // namespace

PCSProtocol::PCSProtocol()
    : clock_(platform::SystemClock()), steadyClock_(platform::RealSteadyClock()) {
  Construct(false);
}

PCSProtocol::PCSProtocol(PCSDispatcherHooks hooks)
    : clock_(platform::SystemClock()),
      steadyClock_(platform::RealSteadyClock()),
      hooks_(std::move(hooks)) {
  Construct(false);
}

PCSProtocol::PCSProtocol(int passive, const platform::Clock& clock,
                         platform::SteadyClock& steadyClock)
    : clock_(clock), steadyClock_(steadyClock) {
  Construct(passive != 0);
}

void PCSProtocol::Construct(bool passive) {
  // Claim fails while another object is recorded; this one then keeps owner_ false, starts
  // nothing, and its destructor does nothing.
  if (!gInstance.Claim(this)) return;
  owner_ = true;
  SetDisplayRoleSource(&InstanceRole);
  passive_ = passive;
  // The listeners stay stopped until StartListenService clears this flag.
  listeners_.stop.store(true);
  if (passive_) {
    LoadConfig();
  } else {
    Start();
  }
}

PCSProtocol::~PCSProtocol() {
  if (!owner_) return;
  // Stopping first means the listener threads and workers are done before the cipher is dropped. A
  // reader still holding a copy keeps it alive.
  if (!passive_) Stop();
  ResetSharedCrypt();
  // Released last, so Instance() still returns this object while the listeners shut down.
  gInstance.Release(this);
}

PCSProtocol* PCSProtocol::Instance() { return gInstance.Get(); }

int PCSProtocol::Start() {
  TracePrintf(0, "PCS: Application Startup.");
  LoadConfig();
  const int result =
      StartListenService(*this, settings_.GetListeningIP(), settings_.GetListenPort());
  // Only Start records its result; each call overwrites the previous one.
  startResult_.store(result);
  return result;
}

void PCSProtocol::Stop() {
  TracePrintf(0, "PCS: Application Stop.");
  StopListening(*this);
}

void PCSProtocol::LoadConfig() {
  settings_.Load();
  // Built ahead of the first request; a null result (no key material) is ignored here, and the
  // next SharedCrypt call tries again.
  if (settings_.GetSharedCipher()) SharedCrypt();
}

// Passive objects have no listeners, so the change is only stored. Otherwise the listeners stop
// before the change and start again afterwards, reading the new port or address from the settings.
void PCSProtocol::RestartAfterChange(const std::function<void()>& change) {
  if (passive_) {
    change();
    return;
  }
  StopListening(*this);
  change();
  StartListenService(*this, settings_.GetListeningIP(), settings_.GetListenPort());
}

void PCSProtocol::SetListeningPort(int port) {
  // Setting port 5000 while already on 5000 returns here without a restart.
  if (!IsValidPort(port) || port == settings_.GetListenPort()) return;
  TracePrintf(0, "PCS: SetListeningPort %d", port);
  RestartAfterChange([&] { settings_.StoreListenPort(port); });
}

void PCSProtocol::SetListeningIP(const char* text) {
  if (text == nullptr) return;
  std::string ip = SettingText(text);
  if (ip == settings_.GetListeningIP() || !IsValidIPAddress(ip.c_str())) return;
  // Truncated only after validation, to kAddressChars.
  if (ip.size() > kAddressChars) ip.resize(kAddressChars);
  TracePrintf(0, "PCS: SetListeningIP %.20s", ip.c_str());
  RestartAfterChange([&] { settings_.StoreListenIP(ip); });
}

int PCSProtocol::GetOptionMask() const {
  // With options 3, TCP listening 1 and UDP listening 0 give 0. Any other options value reports
  // the TCP flag alone.
  if (settings_.GetListenerOptions() == 3) return listeners_.TcpListening() & listeners_.UdpListening();
  return listeners_.TcpListening();
}

std::shared_ptr<const Crypt> PCSProtocol::SharedCrypt() {
  std::lock_guard lock(sharedCipherLock_);
  // The installer key is written into the default material after the
  // listeners start (site registration, a new installer code), so a cipher
  // made on older material is made again.
  if (sharedCrypt_ == nullptr || sharedGeneration_ != CipherKeyGeneration()) {
    KeyTable table;
    std::uint64_t generation = 0;
    // Returns null but leaves any older sharedCrypt_ and its generation in place, so the next call
    // retries the build.
    if (!CipherKeyTable(table, generation)) return nullptr;
    // The key is taken from the upper half of the table.
    sharedCrypt_ = std::make_shared<const Crypt>(table.data() + kKeyTableUpperHalf, nullptr,
                                                 nullptr, kCryptAesDerived);
    sharedGeneration_ = generation;
  }
  return sharedCrypt_;
}

void PCSProtocol::ResetSharedCrypt() {
  std::lock_guard lock(sharedCipherLock_);
  sharedCrypt_.reset();
}

void PCSProtocol::SetHooks(PCSDispatcherHooks hooks) { hooks_ = std::move(hooks); }

// With no csReady hook set, the endpoint counts as ready.
bool PCSProtocol::IsReady() const { return !hooks_.csReady || hooks_.csReady(); }

ReceiverIdentity PCSProtocol::Identity() const {
  return hooks_.identity ? hooks_.identity() : ReceiverIdentity{};
}

bool PCSProtocol::AcceptCityCSID(std::uint16_t city, std::uint16_t csid) const {
  // With no hook set, every city and CSID pair is accepted.
  return !hooks_.acceptCityCSID || hooks_.acceptCityCSID(city, csid);
}

void PCSProtocol::RaiseVoiceEvent(const std::uint8_t ack[16], const std::uint8_t mac[6]) const {
  // With no hook set, the voice event is dropped.
  if (hooks_.voiceEvent) hooks_.voiceEvent(ack, mac);
}
