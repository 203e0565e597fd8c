#include "bios_channel.h"

// The one pointer through which a table is installed in front of the build's.
static const BiosChannelOps *installed = nullptr;

void biosSetChannel(const BiosChannelOps *ops)
{
    installed = ops;
}

const BiosChannelOps *biosChannel(void)
{
    return installed ? installed : platformBiosChannel();
}
