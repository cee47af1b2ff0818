// Where export and save write: a regular file, or a link to one, is
// replaced whole; anything else (a FIFO, a device, an open descriptor's
// name) is written as it stands and stays what it was; - is standard
// output, and standard input for create's description.
#include "korvo_fixture.h"

namespace korvo::tool {
namespace {

struct Target {
  const char *name;
  // Shell text run after c.btr is made with one record and expected.csv
  // and expected.dat hold its export and save; exit 0 when the output went
  // where it should and the target is what it was, 77 when the case cannot
  // run here.
  const char *script;
  friend void PrintTo(const Target &t, std::ostream *os) { *os << t.name; }
};

class OutputTargets : public ExecutableTest, public testing::WithParamInterface<Target> {};

TEST_P(OutputTargets, AreWrittenWhereTheyStand) {
  Write("c.json", kCompanyJson);
  Write("c.csv", std::string(kCompanyHeader) + "C1,Acme,,,,,\r\nC2,Bolt,,,,,\r\n");
  const Outcome made = Script(
      "\"$KORVO\" create c.btr c.json && \"$KORVO\" import c.btr c.csv >/dev/null && "
      "\"$KORVO\" export c.btr expected.csv && \"$KORVO\" save c.btr expected.dat");
  ASSERT_EQ(made.code, 0);
  const Outcome o = Script(std::string("exec 2>stderr.txt\n") + GetParam().script);
  if (o.code == 77) GTEST_SKIP() << "needs what this machine lacks";
  EXPECT_EQ(o.code, 0) << o.err;
  const Outcome leftovers = Script("ls -A . sub 2>/dev/null | grep -q korvo- && exit 1; exit 0");
  EXPECT_EQ(leftovers.code, 0) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputTargets,
    testing::Values(
        Target{"a_link_to_the_descriptor_of_standard_output",
               "ln -s /proc/self/fd/1 s && \"$KORVO\" export c.btr s >out.csv && [ -L s ] && cmp out.csv expected.csv"},
        Target{"dev_stdout_after_what_is_written_there_already",
               "{ echo first; \"$KORVO\" export c.btr /dev/stdout; } >out.csv && [ -L /dev/stdout ] && "
               "{ echo first; cat expected.csv; } | cmp - out.csv"},
        Target{"a_fifo",
               "mkfifo f && { cat f >out.csv & } && \"$KORVO\" export c.btr f; rc=$?\n"
               "if [ -p f ]; then wait; else kill $!; exit 1; fi\n"
               "[ $rc = 0 ] && cmp out.csv expected.csv"},
        Target{"a_link_to_a_device", "ln -s /dev/null n && \"$KORVO\" save c.btr n && [ -L n ] && [ -c /dev/null ]"},
        // Only root may make one; /dev/null itself stands in for anyone else
        // (who could not replace it, but would be refused).
        Target{"a_device", "if [ \"$(id -u)\" = 0 ]; then mknod d c 1 3 || exit 77; else ln -s /dev/null d; fi\n"
                           "\"$KORVO\" export c.btr d && [ -c d ]"},
        Target{"a_link_to_a_regular_file_elsewhere",
               "mkdir sub && echo old >sub/real.csv && ln -s sub/real.csv l && \"$KORVO\" export c.btr l && "
               "[ -L l ] && cmp sub/real.csv expected.csv"},
        Target{"a_regular_file", "echo old >out.dat && \"$KORVO\" save c.btr out.dat && cmp out.dat expected.dat"},
        Target{"save_to_a_dash", "\"$KORVO\" save c.btr - >out.dat && [ ! -e ./- ] && cmp out.dat expected.dat"},
        Target{"export_to_a_dash", "\"$KORVO\" export c.btr - >out.csv && [ ! -e ./- ] && cmp out.csv expected.csv"},
        Target{"create_from_a_dash",
               "\"$KORVO\" create d.btr - <c.json && [ ! -e ./- ] && \"$KORVO\" describe d.btr >d.json && "
               "\"$KORVO\" describe c.btr | cmp - d.json"}),
    [](const testing::TestParamInfo<Target> &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace korvo::tool
