#include "device_base.h"

// Replaced by the two-phase search with the reply analysis.
std::int32_t DeviceBase::SearchToys(ToyHandler onToy, StopRequest shouldStop) {
    (void)onToy;
    (void)shouldStop;
    return kResultOk;
}
