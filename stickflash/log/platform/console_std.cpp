#include "platform/console.h"

#include <iostream>

std::ostream& ConsoleOutput() {
    return std::cout;
}
std::ostream& ConsoleError() {
    return std::cerr;
}
