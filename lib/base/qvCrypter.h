// The password cipher: turns a password into a printable text for storing in
// the settings and back.
//
// It hides a password from casual reading; it is not strong encryption. Its
// text form is a storage format: texts written by earlier runs must still
// decipher, so the transformation never changes. A cipher text is r as two
// upper-case hexadecimal digits (0 <= r < 100, random per call), then each
// plain byte XOR-ed with the high byte of a 16-bit state seeded with r, as
// two hexadecimal digits. Texts are bytes (ANSI).
#pragma once

#include <functional>
#include <memory>
#include <string>

enum class TqvCryptAlgorithmType { caSimpleCrypter = 0 };

// An algorithm with a key.
class TqvCryptAlgorithm {
 public:
  virtual ~TqvCryptAlgorithm();
  virtual std::string Decrypt(const std::string& cipherText) = 0;
  virtual std::string Encrypt(const std::string& plainText) = 0;

  const std::string& Key() const { return FKey; }
  virtual void SetKey(const std::string& key) {
    if (key != FKey) FKey = key;
  }

 protected:
  std::string FKey;
};

class TqvSimpleCrypter : public TqvCryptAlgorithm {
 public:
  // The key a new algorithm starts with. The transformation does not use it;
  // the settings may replace it.
  static constexpr const char* kDefaultKey = "914586";

  // Gives r for Encrypt: an integer 0..99.
  using RandomSource = std::function<int()>;

  TqvSimpleCrypter();
  // Raises EqvError "密文错误" when the leading pair is not hexadecimal, and
  // EConvertError with the run-time's message for a bad later pair. A final
  // odd character is ignored.
  std::string Decrypt(const std::string& cipherText) override;
  std::string Encrypt(const std::string& plainText) override;

  // Replaces the random source of r (tests fix it); empty restores the
  // default, the operating system's random source.
  void SetRandomSource(RandomSource source) { FRandom = std::move(source); }

 private:
  RandomSource FRandom;
};

// The cipher the settings store owns: an algorithm chosen by type, made on
// first use.
class TqvCrypter {
 public:
  TqvCrypter() = default;
  ~TqvCrypter();
  TqvCrypter(const TqvCrypter&) = delete;
  TqvCrypter& operator=(const TqvCrypter&) = delete;

  TqvCryptAlgorithmType CryptAlgorithmType() const { return FCryptAlgorithmType; }
  // A different type drops the algorithm; the next use makes a new one with
  // its default key.
  void SetCryptAlgorithmType(TqvCryptAlgorithmType type);
  std::string Key() { return Algorithm().Key(); }
  void SetKey(const std::string& key) { Algorithm().SetKey(key); }

  std::string Encrypt(const std::string& plainText) { return Algorithm().Encrypt(plainText); }
  std::string Decrypt(const std::string& cipherText) { return Algorithm().Decrypt(cipherText); }

  TqvCryptAlgorithm& Algorithm();

 private:
  TqvCryptAlgorithmType FCryptAlgorithmType = TqvCryptAlgorithmType::caSimpleCrypter;
  std::unique_ptr<TqvCryptAlgorithm> FAlgorithm;
};
