/*
 * Host stand-ins for the boot allocator's tests: the direct-map offset
 * (0, so a host address is its own "physical" address) and the image's
 * physical base. Weak, so that another test's definitions take over.
 */
extern "C" {
__attribute__((weak)) unsigned long page_offset_base;
__attribute__((weak)) unsigned long phys_base;
}
