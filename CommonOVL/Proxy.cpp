/*
 * Forwards free-function calls to the process-wide ProxyProtocol held in gpProxyProtocol. Each
 * wrapper reads the slot once per call and returns -1 when it is empty, or 0 for the two address
 * queries.
 */
#include "CommonOVL/Proxy.h"

platform::InstanceSlot<ProxyProtocol> gpProxyProtocol;

int ProxyConnect(int socket, std::uint32_t address, std::uint16_t port,
                 ProxyExchange* exchange) {
  ProxyProtocol* proxy = gpProxyProtocol.Get();
  return proxy != nullptr ? proxy->Connect(socket, address, port, exchange) : -1;
}

int ProxySend(int socket, const std::uint8_t* data, std::size_t length, int cancelFd) {
  ProxyProtocol* proxy = gpProxyProtocol.Get();
  return proxy != nullptr ? proxy->Send(socket, data, length, kProxyKindData, cancelFd) : -1;
}

int ProxySendKeepAlive(int socket) {
  ProxyProtocol* proxy = gpProxyProtocol.Get();
  return proxy != nullptr ? proxy->Send(socket, nullptr, 0, kProxyKindKeepAlive) : -1;
}

int ProxyRecv(int socket, std::uint8_t* buffer, std::size_t size, bool noWait) {
  ProxyProtocol* proxy = gpProxyProtocol.Get();
  return proxy != nullptr ? proxy->Recv(socket, buffer, size, noWait) : -1;
}

std::uint32_t GetLastGoodIP() {
  ProxyProtocol* proxy = gpProxyProtocol.Get();
  return proxy != nullptr ? proxy->IP().GetLastGoodIP() : 0;
}

std::uint32_t GetNextRedirectorIP(int /*number*/) {
  ProxyProtocol* proxy = gpProxyProtocol.Get();
  // The argument is ignored. SelectRedirector advances the round robin and uses up back-off
  // countdowns, so a diagnostics call changes which redirector a later connect gets.
  return proxy != nullptr ? proxy->IP().SelectRedirector(0).address : 0;
}
