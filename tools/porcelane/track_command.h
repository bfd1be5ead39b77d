// porcelane track: preview tracking over a sequence of pictures.
#pragma once

namespace porcelane {

// Runs "porcelane track FRAME... [--draw DIR]"; argv[1] is "track". Returns the exit status.
int trackCommand(int argc, char** argv);

}  // namespace porcelane
