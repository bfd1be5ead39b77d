/*
 * Keeps the locator's version record as one constant with static lifetime and hands out its
 * address, so callers read it in place and never free it.
 */
#include "landmarks/landmarks.h"

namespace {
const LocatorVersion kLocatorVersion = {3,
                                        0,
                                        3000,
                                        70,
                                        "3.0.3000.70",
                                        "4/08/2013",
                                        "Copyright (c) Veltrix. All rights reserved."};
}

extern "C" const LocatorVersion* LOC_GetVersion(void) { return &kLocatorVersion; }
