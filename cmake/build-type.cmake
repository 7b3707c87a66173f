# A plain `cmake -B build` at top level makes the release program, not an unoptimised one;
# included before the target exists, which takes its per-configuration settings (such as
# CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE) for the build type it is created under.
get_property(GALVORENTHIMBRAX_MULTI_CONFIG GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(PROJECT_IS_TOP_LEVEL AND NOT GALVORENTHIMBRAX_MULTI_CONFIG AND NOT CMAKE_BUILD_TYPE)
  message(STATUS "No CMAKE_BUILD_TYPE given: building Release")
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Debug, Release, RelWithDebInfo or MinSizeRel" FORCE)
  set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Debug Release RelWithDebInfo MinSizeRel)
endif()
