/*
 * Starts the program through CBrowserApp::Run, whose result becomes the exit code.
 */
#include "browser/browserapp.h"

int main(int argc, char** argv) {
    return CBrowserApp::Run(argc, argv);
}
