"""Run inside gdb (gdb -batch -x core_frames.py EXECUTABLE CORE): every frame of every
thread of the core, one a line, with the file its code lies in (the executable shows as
"-"). The fields are tab-separated after a "frame" tag so that the test can read them;
the rest of the line is the usual backtrace for a person."""
import gdb  # noqa: F401  (gdb's own module, present only inside gdb)


def _frames(thread):
    thread.switch()
    frame = gdb.newest_frame()
    while frame is not None:
        yield frame
        try:
            frame = frame.older()
        except gdb.error as error:
            print(f"  (unwinding stopped: {error})")
            return


for inferior in gdb.inferiors():
    for thread in sorted(inferior.threads(), key=lambda t: t.num):
        print(f"Thread {thread.num} (LWP {thread.ptid[1]}):")
        for level, frame in enumerate(_frames(thread)):
            pc = frame.pc()
            where = gdb.solib_name(pc) or "-"
            sal = frame.find_sal()
            line = f" at {sal.symtab.filename}:{sal.line}" if sal.symtab else ""
            print(f"frame\t{thread.num}\t#{level}\t0x{pc:016x}\t{where}\t{frame.name() or '??'}{line}")
