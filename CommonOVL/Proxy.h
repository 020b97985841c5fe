#pragma once
#include <cstddef>
#include <cstdint>

#include "CommonOVL/ProxyProtocol.h"
#include "platform/InstanceSlot.h"

// The process's proxy, created by engine start before the network-service
// link and freed after it; null outside that life. The wrappers below use
// it and fail with -1 (or answer 0) without one.
extern platform::InstanceSlot<ProxyProtocol> gpProxyProtocol;

// ProxyProtocol::Connect on gpProxyProtocol.
int ProxyConnect(int socket, std::uint32_t address, std::uint16_t port,
                 ProxyExchange* exchange = nullptr);
// A data frame with `length` bytes; returns the length sent, or -1. A
// readable `cancelFd` ends its waits.
int ProxySend(int socket, const std::uint8_t* data, std::size_t length, int cancelFd = -1);
// A keep-alive frame; returns 14 when sent, or -1.
int ProxySendKeepAlive(int socket);
// ProxyProtocol::Recv on gpProxyProtocol.
int ProxyRecv(int socket, std::uint8_t* buffer, std::size_t size, bool noWait);
// The last redirector that completed a connect exchange (network byte
// order); 0 when none.
std::uint32_t GetLastGoodIP();
// The next redirector by the round robin (the network diagnostics); 0 when
// none is available.
std::uint32_t GetNextRedirectorIP(int number);
