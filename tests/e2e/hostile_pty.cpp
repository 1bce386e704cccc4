// The reliability room's pty harness, built into the end-to-end tests too: the hostile-input
// tests read every raw byte the editor writes through it.
#include "reliability/editor_pty.cpp"
