// Identities through which the detection driver passes a pointer and a word.
#include "redeye/detection.h"

extern "C" void* RDE_KeepPointer(void* pointer) { return pointer; }
extern "C" int32_t RDE_KeepInt(int32_t value) { return value; }
