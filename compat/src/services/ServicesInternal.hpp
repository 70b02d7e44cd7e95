// Shared by the bundle and Launch Services sources, on top of the file
// helpers: what a bundle folder says about itself.
#pragma once

#include "files/FilesInternal.hpp"

#include <string>

namespace zavfs {

// The information dictionary of the bundle folder at path: Contents/Info.plist,
// or Info.plist at the top when there is no Contents folder; a new reference,
// or NULL when there is no readable XML dictionary there.
CFDictionaryRef copyInfoDictionary(const std::string &bundlePath);

} // namespace zavfs
