// The likelihood kernel for the baseline instruction set.
#define KERNEL_ENTRY compute_baseline
#define MANY_ENTRY compute_many_baseline
#define IMAGE_ENTRY heat_image_baseline
#define EXP_ENTRY exp_nonpositive_baseline
#include "location/location_probability_kernel.ipp"
