#include "App/QuillmereMain.h"

int main(int argc, char** argv) { return qm::QuillmereMain::main(argc, argv); }
