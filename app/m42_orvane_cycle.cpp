// The dosing cycle: the window's forwarding slots to the doser commands.
#include "m42_orvane.h"

#include "device/m42device.h"

void M42_Orvane::requestTotalCommonWeight(int index)
{
    forWorking(index, [](M42Device& d) { d.requestTotalCommonWeight(); });
}
