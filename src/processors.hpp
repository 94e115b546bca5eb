#pragma once

// The number of processors in the affinity mask of the calling thread,
// which a new process inherits whole; every processor of the machine when
// the mask cannot be read. Never less than 1. A CPU quota of a control
// group is not looked at: two workers on one processor took 1.03x the
// time of none (bench/README.md), too little to pay for reading a group's
// files in every run that starts workers.
unsigned usable_processors();
