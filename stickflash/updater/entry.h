#pragma once
// The whole program behind main(): switches, logging, the update, the exit status.

namespace kelvora {
namespace sf {

int StickflashMain(int argc, char** argv);

}  // namespace sf
}  // namespace kelvora
