// porcelane landmarks: facial points of each face, from the library's landmark locator.
#pragma once

namespace porcelane {

// Runs "porcelane landmarks IMAGE... [--face L,T,R,B[,O]]... [--mode N] [--draw OUT]";
// argv[1] is "landmarks". Returns the exit status.
int landmarksCommand(int argc, char** argv);

}  // namespace porcelane
