// The likelihood kernel for the baseline instruction set.
#define KERNEL_ENTRY compute_baseline
#include "location/location_probability_kernel.ipp"
