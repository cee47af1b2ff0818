// Names a parameterised case after its `name` field.
#ifndef KORVO_TESTS_APP_PARAM_NAME_H
#define KORVO_TESTS_APP_PARAM_NAME_H

#include <gtest/gtest.h>

#include <string>

struct ByName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T> &p) const {
    return p.param.name;
  }
};

#endif  // KORVO_TESTS_APP_PARAM_NAME_H
