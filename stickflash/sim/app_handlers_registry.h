#pragma once
#include "vdongle/app_handlers.h"

namespace kelvora::sf::vdongle {

// The handler of the type/func pair, else the unknown-command handler (possibly empty).
AppHandler FindAppHandler(const std::string& type, const std::string& func);

}  // namespace kelvora::sf::vdongle
