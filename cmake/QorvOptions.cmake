# Compiler options of every Qorv target, carried by the interface target
# qorv_options: each target links it, instead of directory-wide flags that would
# also reach whatever a parent project adds.
add_library(qorv_options INTERFACE)
add_library(Qorv::options ALIAS qorv_options)

# Results must be bit-identical across machines: no fused multiply-add, no fast math.
target_compile_options(qorv_options INTERFACE -Wall -Wextra -ffp-contract=off)
if(QORV_WERROR)
  target_compile_options(qorv_options INTERFACE -Werror)
endif()
if(QORV_SANITIZE)
  target_compile_options(qorv_options INTERFACE
    -fsanitize=${QORV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(qorv_options INTERFACE -fsanitize=${QORV_SANITIZE})
endif()
