#pragma once

namespace hx {

// What an adapter builds for a component: which faces of the component become Kova resources, spaces and
// functions. A component that owns its Kova instance publishes this under "KovaSystemComponent" to choose.
class KovaSystemComponent {
public:
    bool registerGroups = true;
    bool parameters = true;
    bool traceEventStreams = true;
    bool instanceProperties = true;
    bool checkpoint = true;
    bool memorySpaces = true;
};

}  // namespace hx
