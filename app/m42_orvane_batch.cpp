// Batch control: starting, stopping and continuing a batch, and restoring an
// unfinished one.
#include "m42_orvane.h"

// Hand-over point: the batch state machine fills this in. Until then a lost
// connection has no running batch to stop.
void M42_Orvane::stopButtonActions()
{
}

// Hand-over point: the batch state machine fills this in. Until then there is
// no batch to offer for restoring.
void M42_Orvane::restoreLastSession()
{
}
