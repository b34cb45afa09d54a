// Pelloro: tethered photography.
#include "zw/app/args.h"

int main(int argc, char** argv) { return zw::app_main(argc, argv); }
