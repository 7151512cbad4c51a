# Libraries the pure command library needs: Unicode properties and case mapping, YAML, JSON values,
# and the test framework.
find_package(PkgConfig REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc)        # ICU::uc
find_package(yaml-cpp 0.7 REQUIRED)                # yaml-cpp
find_package(nlohmann_json 3.11 REQUIRED)          # nlohmann_json::nlohmann_json
find_package(GTest REQUIRED)                       # GTest::gtest_main GTest::gmock
