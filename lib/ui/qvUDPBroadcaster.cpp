/*
 * Sends each text as one datagram through a socket made once per broadcaster, to a destination
 * that is kept as text and parsed again on every Send.
 */
#include "qvUDPBroadcaster.h"

#include <QUdpSocket>

#include "qvCodePage.h"
#include "qvIni.h"
#include "qvQtText.h"
#include "qvUtils.h"

const char* const TqvUDPBroadcaster::kDefaultAddress = "255.255.255.255";

std::string BroadcastAddress() {
  // When the setting is absent, the default broadcast address is used.
  return Settings().ReadString("ServerProgress", "BroadcastAddress", TqvUDPBroadcaster::kDefaultAddress);
}

TqvUDPBroadcaster::TqvUDPBroadcaster(int port) : TqvUDPBroadcaster(port, BroadcastAddress()) {}

TqvUDPBroadcaster::TqvUDPBroadcaster(int port, const std::string& address)
    : FPort(static_cast<uint16_t>(static_cast<unsigned>(port) & 0xFFFFu)),
      FAddress(address),
      FSocket(std::make_unique<QUdpSocket>()) {}

TqvUDPBroadcaster::~TqvUDPBroadcaster() = default;

bool TqvUDPBroadcaster::Send(const std::string& text) {
  // The address is parsed here and not in the constructor, so an unparsable setting shows up only
  // as a failed Send.
  const QHostAddress host(QString::fromLatin1(FAddress.data(), static_cast<qsizetype>(FAddress.size())));
  std::string error;
  if (host.isNull()) {
    error = "“"_ansi + FAddress + "”不是网络地址"_ansi;
  } else {
    // Qt enables broadcasting on every UDP socket it creates.
    const qint64 sent = FSocket->writeDatagram(text.data(), static_cast<qint64>(text.size()), host, FPort);
    // A datagram written only in part counts as a failure.
    if (sent == static_cast<qint64>(text.size())) return true;
    error = QStringToAnsi(FSocket->errorString());
  }
  LogMessageFmt("UDP广播“%s”失败：%s"_ansi, text, error);
  return false;
}
