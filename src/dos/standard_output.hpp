#pragma once

// Has DOS write what it holds of standard output's file (its buffers and
// its directory entry) to the disk now, while the program's critical-error
// handler is set, so that nothing is left for the close at the process's
// end, when a failing disk would reach the parent's handler and its
// question. A device is left alone. False when the disk failed.
bool commit_standard_output();

// Commits standard output once more, at the end of the run; when that
// fails, closes it, so that the process's own end, when the parent's
// handler is back, has nothing to write there, and on FreeDOS first hands
// its entry over to NUL (hand_over_to_nul), for the parent's close.
void end_standard_output();
