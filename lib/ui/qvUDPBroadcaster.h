// TqvUDPBroadcaster: sends texts as single UDP datagrams with broadcasting
// enabled, to the progress broadcast's destination.
//
// The destination address is the setting ServerProgress\BroadcastAddress of
// the program's settings store, by default the IPv4 broadcast address
// 255.255.255.255; tests point it at 127.0.0.1. A port number is sent as its
// low 16 bits, as a 16-bit port field holds it (168168 goes out as 37096).
#pragma once

#include <QHostAddress>
#include <cstdint>
#include <memory>
#include <string>

class QUdpSocket;

class TqvUDPBroadcaster {
 public:
  static const char* const kDefaultAddress;  // 255.255.255.255

  // Sends to `port` at the configured destination.
  explicit TqvUDPBroadcaster(int port);
  // Sends to `port` at `address` (an IPv4 or IPv6 address text).
  TqvUDPBroadcaster(int port, const std::string& address);
  ~TqvUDPBroadcaster();
  TqvUDPBroadcaster(const TqvUDPBroadcaster&) = delete;
  TqvUDPBroadcaster& operator=(const TqvUDPBroadcaster&) = delete;

  // Sends the ANSI text as one datagram (no terminating zero); true on
  // success. A failure is logged ("UDP广播“%s”失败：%s") and answered false.
  bool Send(const std::string& text);

  uint16_t Port() const { return FPort; }
  const std::string& Address() const { return FAddress; }

 private:
  uint16_t FPort;
  std::string FAddress;
  std::unique_ptr<QUdpSocket> FSocket;
};

// The configured destination address (ANSI).
std::string BroadcastAddress();
