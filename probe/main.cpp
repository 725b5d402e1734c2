// quellprobe: shows the headers of an MPEG video stream and verifies its
// video buffering verifier.
#include "probe/report.h"

int main(int argc, char **argv) { return quell::probe::probe_main(argc, argv); }
