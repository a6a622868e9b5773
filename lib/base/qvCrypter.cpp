/*
 * Encodes bytes as upper-case hexadecimal pairs with a running XOR, and decodes them back. The
 * state k starts at the random r, which is written first. Each output byte is the input byte
 * XOR-ed with the high byte of k, and k then advances from the cipher byte, so Decrypt can rebuild
 * every state from the text alone. TqvCrypter makes its algorithm on first use.
 */
#include "qvCrypter.h"

#include <random>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One or two hexadecimal digits; -1 when they are not.
int HexValue(std::string_view pair) {
  if (pair.empty()) return -1;
  int v = 0;
  for (char c : pair) {
    int d = HexDigit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

int DefaultRandom() {
  // Each thread seeds its own engine once, so concurrent calls share no engine state.
  static thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 99)(engine);
}

// Only bits 8..15 of the state are ever used, so 16 bits carry it exactly.
uint16_t NextState(uint16_t k, unsigned c, unsigned r) { return static_cast<uint16_t>((k + c) * r + r); }

}  // namespace

TqvCryptAlgorithm::~TqvCryptAlgorithm() = default;

TqvSimpleCrypter::TqvSimpleCrypter() { FKey = kDefaultKey; }

std::string TqvSimpleCrypter::Encrypt(const std::string& plainText) {
  if (plainText.empty()) return {};
  int r = FRandom ? FRandom() : DefaultRandom();
  if (r < 0 || r > 99) throw EAssertionFailed("TqvSimpleCrypter: random value out of range");
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 + 2 * plainText.size());
  out += hex[r >> 4];
  out += hex[r & 0x0F];
  uint16_t k = static_cast<uint16_t>(r);
  for (char ch : plainText) {
    // For r = 7 the first byte is XOR-ed with 0 (7 >> 8), and k becomes (7 + c) * 7 + 7; the state
    // follows the cipher byte c, which Decrypt reads too.
    unsigned c = (static_cast<unsigned char>(ch) ^ (k >> 8)) & 0xFF;
    out += hex[c >> 4];
    out += hex[c & 0x0F];
    k = NextState(k, c, static_cast<unsigned>(r));
  }
  return out;
}

std::string TqvSimpleCrypter::Decrypt(const std::string& cipherText) {
  if (cipherText.empty()) return {};
  int r = HexValue(std::string_view(cipherText).substr(0, 2));
  if (r < 0) throw EqvError("密文错误"_ansi);
  uint16_t k = static_cast<uint16_t>(r);
  std::string out;
  size_t pairs = cipherText.size() / 2;
  out.reserve(pairs);
  // Starts at pair 1 because pair 0 holds r; with pairs = size / 2, a final odd character is never
  // read.
  for (size_t i = 1; i < pairs; ++i) {
    std::string_view pair = std::string_view(cipherText).substr(2 * i, 2);
    int c = HexValue(pair);
    if (c < 0) throw EConvertError(Format("'%s' is not a valid integer value", "$" + std::string(pair)));
    out += static_cast<char>((c ^ (k >> 8)) & 0xFF);
    k = NextState(k, static_cast<unsigned>(c), static_cast<unsigned>(r));
  }
  return out;
}

TqvCrypter::~TqvCrypter() = default;

void TqvCrypter::SetCryptAlgorithmType(TqvCryptAlgorithmType type) {
  if (type == FCryptAlgorithmType) return;
  FCryptAlgorithmType = type;
  FAlgorithm.reset();
}

TqvCryptAlgorithm& TqvCrypter::Algorithm() {
  if (!FAlgorithm) {
    switch (FCryptAlgorithmType) {
      case TqvCryptAlgorithmType::caSimpleCrypter: FAlgorithm = std::make_unique<TqvSimpleCrypter>(); break;
    }
    if (!FAlgorithm) throw EAssertionFailed("TqvCrypter: unknown algorithm type");
  }
  return *FAlgorithm;
}
