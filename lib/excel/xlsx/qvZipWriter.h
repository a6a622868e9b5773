// Writing a zip file from another one: entries copied as they are stored
// (local header, bytes and data descriptor, byte for byte), entries given
// new contents (deflated), and entries left out. The central directory is
// written anew, with ZIP64 records where sizes or offsets need them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qvZipArchive.h"

// `replaced`: new contents by entry name (as stored); `dropped`: entries
// left out. Entries keep their order.
std::vector<uint8_t> RewriteZip(const TqvZipArchive& zip, const std::map<std::string, std::string>& replaced,
                                const std::set<std::string>& dropped);
