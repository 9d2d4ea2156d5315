/*
 * Passes the arguments on unchanged and returns StickflashMain's result as the exit status.
 */
#include "entry.h"

int main(int argc, char** argv) {
    return kelvora::sf::StickflashMain(argc, argv);
}
