#pragma once

// m42console --verify-audit: checks the whole audit trail of data.db in the
// working directory (every row's hash against the one before it, the last
// row's mark, every signature against its row) and ends. Only reads: it runs
// beside a working console and without any display.
class AuditCommand
{
public:
    static constexpr char Option[] = "--verify-audit";

    static bool isAsked(int argc, char* argv[]);
    // 0: "N записей, цепочка не нарушена"; 1: the first row that fails, or
    // why the trail cannot be read; 2: not understood.
    static int run(int argc, char* argv[]);

    static const char* usage();
};
