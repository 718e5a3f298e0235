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

# The `omp simd` pragmas of the kernels (QORV_OMP(simd)) vectorise their loops;
# -fopenmp-simd reads those pragmas alone, with no OpenMP runtime.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fopenmp-simd QORV_HAS_OPENMP_SIMD)
if(QORV_HAS_OPENMP_SIMD)
  target_compile_options(qorv_options INTERFACE -fopenmp-simd)
  target_compile_definitions(qorv_options INTERFACE QORV_OPENMP_SIMD)
endif()
