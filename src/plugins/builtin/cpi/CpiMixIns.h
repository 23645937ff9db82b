#pragma once

namespace CPIPerClass {

class CpiFileContents;

// Gives every group of contents that lists mix-ins its mixed twins: for each mix-in, a mixed class per class reached
// through the group, and a mixed group per group on the way, named with "_" and the mix-in's suffix. Classes and
// groups that contents lacks are taken from context, the including file's contents (may be null). Mixing an already
// mixed group changes nothing; a group that contains itself fails with the cycle in the message. Prints the reason
// and returns false on failure, keeping what was added before it.
bool ApplyMixIns(CpiFileContents& contents, const CpiFileContents* context);

}  // namespace CPIPerClass
