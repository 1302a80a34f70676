// The user's home folder, as every default path of the library under it takes it.
#pragma once

#include <string>

namespace plat {

// $HOME when it is set and not empty, else the home folder that the password
// database gives the real user, else "/". Never relative to the current folder
// unless $HOME itself is.
std::string HomeDirectory();

}  // namespace plat
