// The CRC-32 of zip entries (the polynomial of zip, gzip and PNG), as
// zlib's crc32 computes it: Crc32(0, ...) starts, and a running value goes
// on with the next bytes. On x86-64 processors with carry-less multiply it
// folds 64 bytes a step, several times faster than zlib's tables, which
// matters when every inflated byte of a large sheet is checked.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32(uint32_t crc, const void* data, size_t size);
