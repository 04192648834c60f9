// vantrel-cli's usage text and its dispatch: which function runs each
// command. The program's entry point, which only hands its arguments here,
// is cli/main.cpp.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace vantrel::cli {

// Every request for help and every bad argument, whichever command it comes from, prints this
// whole text. CommandLine::parse and bad_arguments call it as well as run(). A command's options
// and exit codes are listed only here, so an option added to a command belongs in that command's
// entry, or the help will not show it.
std::string usage() {
  return "usage: vantrel-cli <command> [options]\n"
         "\n"
         "commands:\n"
         "  inspect [--program-dir DIR] [--hex FILE] [--image-out FILE]\n"
         "      load the settings and HEX file as the installer would, and report them\n"
         "\n"
         "  list [--long] [--json]\n"
         "      print the serial ports of this machine, one name a line; --long adds\n"
         "      what the system tells about each, where it does: its device, its\n"
         "      stable links in /dev/serial (Linux), and its USB vendor and product id,\n"
         "      serial number, manufacturer, product and location; --json prints the\n"
         "      same as JSON\n"
         "\n"
         "  upload --port NAME [--port NAME ...] [--program-dir DIR] [--hex FILE] [--part N]\n"
         "         [--pace fast|faithful] [--trace]\n"
         "      upload the firmware to the controller on each port, all at once; NAME\n"
         "      is a port name (ttyUSB0, COM3) or a device path (/dev/pts/7). Without\n"
         "      --hex and --part the settings and the HEX file decide, as in the\n"
         "      installer; N is decimal or 0x hex. --pace faithful (the default) takes\n"
         "      one step every 100 ms as the installer does; --pace fast sends each\n"
         "      block as soon as the controller has acknowledged the previous one\n"
         "      (the same checks, messages and time-outs). Status and progress go\n"
         "      to stdout, messages to stderr as 'error: <text>' (with several ports\n"
         "      as 'error: <port>: <text>', and one result line per port at the end).\n"
         "      Ctrl-C, SIGTERM and SIGHUP cancel the upload and close the port.\n"
         "      --trace writes every data block sent, with its checksum, to stderr\n"
         "      (a diagnostic build traces to the debugger output anyway).\n"
         "      exit codes: 0 uploaded to every port, 1 unexpected failure, 2 bad\n"
         "      arguments, 3 HEX file or settings not loaded, 4 port not opened,\n"
         "      5 controller refused (NAK), 6 no response, 7 wrong controller,\n"
         "      8 cancelled; with several ports, the code of the first that failed\n"
         "\n"
         "  simulate [--part N] [--fault NAME] [--block K] [--delay-ms MS] [--pieces N]\n"
         "           [--piece-gap-ms MS] [--wire-time] [--flash-ms MS] [--image-out FILE]\n"
         "           [--program-dir DIR]\n"
         "      play a controller on a pseudo-terminal: prints the terminal's path as\n"
         "      the first line, answers until an upload ends or it is stopped, then\n"
         "      prints what it received and can write the received image to FILE.\n"
         "      N defaults to the installation's part number. Faults: none,\n"
         "      stale-bytes, nak-upload-request, nak-block (block K), never-answer,\n"
         "      slow-answer (MS per answer), split-reply (N pieces), extra-bytes-after-reply,\n"
         "      garbage-answer, silent-at-block (K), hang-up-at-block (K), double-ack,\n"
         "      double-ack-then-nak (block 0's ACK twice, NAK for block K).\n"
         "      --wire-time models 10 bits per byte at the set speed, --flash-ms the\n"
         "      time each block takes to write. Exit 0 when an upload completed cleanly\n"
         "\n"
         "  simulate --bench DIR [--slots N] [--boards M] [--fault-rate P] [--seed S]\n"
         "           [--fail-slot K ...] [--part N] [--program-dir DIR] [--wire-time]\n"
         "      play a station's fixture of N slots (1): each board is a simulated\n"
         "      controller whose port appears as the link DIR/slot-K and goes once the\n"
         "      station has its result; M boards in all (0, the default: until\n"
         "      stopped). A fraction P (0 to 1) of the boards gets a fault that makes\n"
         "      its upload fail, drawn with seed S (1), so that a run repeats; every\n"
         "      board of slot K (--fail-slot K) is refused at its first block, as a\n"
         "      bad fixture's would be. Prints a line for each board taken out and\n"
         "      the bench's tally at the end; --wire-time as for a single simulated\n"
         "      controller\n"
         "\n"
         "  station [--slot NAME=PORT ...] [--watch DIR] [--station-file FILE]\n"
         "          [--presence port|answer] [--settle MS] [--retries N] [--record FILE]\n"
         "          [--boards N] [--json] [--program-dir DIR] [--hex FILE] [--part N]\n"
         "          [--pace fast|faithful] [--lock-after N] [--operator NAME]\n"
         "          [--work-order TEXT] [--serial scan|none] [--serial-pattern REGEX]\n"
         "          [--allow-repeat yes|no] [--ask operator,work-order]\n"
         "          [--publish STORE] [--publish-alarm MINUTES]\n"
         "          [--when-store-away allow|refuse]\n"
         "  station --hash-pin\n"
         "      a production station: every board that arrives in a slot is uploaded\n"
         "      once. Slots are fixed (--slot, or [Slots] NAME=PORT in the station\n"
         "      file, whose [Station] keys Watch, Presence, Settle, Retries, Record,\n"
         "      Boards, ProgramDir, Hex, Part, Pace, LockAfter, Operator, WorkOrder,\n"
         "      Ask, Serial, SerialPattern, AllowRepeat, Publish, PublishAlarm and\n"
         "      WhenStoreAway stand for the options), or every port link that\n"
         "      appears in DIR (--watch DIR; on Windows --watch COM: every port of\n"
         "      the serial-port map). --presence port (the\n"
         "      default): a port that appears holds a board, uploaded after MS\n"
         "      milliseconds (500); the slot arms again once the port has gone.\n"
         "      --presence answer: the port stays, and a board is there when it\n"
         "      answers the part-number request sent once a second; the slot arms\n"
         "      again after two requests in a row went unanswered. A failed upload is\n"
         "      repeated up to N times (not after a wrong controller, a lost port or\n"
         "      a cancel). --lock-after N locks a slot whose last N boards failed\n"
         "      until the operator types its name and Enter (with the supervisor PIN\n"
         "      when the file's SupervisorPin has one, made by --hash-pin from a PIN\n"
         "      on stdin); its name and ! runs its failed board again. --operator\n"
         "      and --work-order go into every record; --ask has those not given\n"
         "      scanned (typed) at the start, before any board is taken. --serial\n"
         "      scan: a board waits for its serial; the next typed (scanned) line\n"
         "      goes to the slot that waited longest, must match --serial-pattern\n"
         "      and, unless --allow-repeat yes, must not have passed in the record\n"
         "      before.\n"
         "      --publish STORE (a postgresql:// URI or an ODBC connection string,\n"
         "      never with a password) sends every record to the plant's store in\n"
         "      the background; the backlog is shown, and is an alarm after\n"
         "      --publish-alarm MINUTES (15) or at once when the store refuses.\n"
         "      With --serial scan a serial that passed anywhere in the plant is\n"
         "      refused; when the store does not answer within 1 s,\n"
         "      --when-store-away allow (the default) takes it, refuse does not.\n"
         "      Every attempt is appended to the record (default\n"
         "      vantrel-records.jsonl) before it is shown. --boards N stops after N\n"
         "      boards; --json writes one JSON event per line to stdout (the table\n"
         "      goes to stderr). Ctrl-C, SIGTERM and SIGHUP cancel the uploads in\n"
         "      progress and stop. exit codes: 0, 8 when an upload was cancelled,\n"
         "      3 when the settings, HEX file or record failed, 2 bad arguments\n"
         "\n"
         "  records FILE [--format summary|csv|json] [--by slot|shift]\n"
         "  records --from STORE [--serial S] [--station NAME] [--work-order W]\n"
         "          [--image SHA256] [--since TIME] [--until TIME]\n"
         "          [--by station|slot|shift|day] [--shifts HH:MM,...]\n"
         "          [--format summary|csv|json]\n"
         "  records push FILE... --to STORE\n"
         "  records init-db --to STORE\n"
         "      read a station's record: the summary (the default) gives per slot and\n"
         "      in total the boards, PASS, FAIL by reason, yield, median and 95th-\n"
         "      percentile duration and boards per hour (--by shift: per shift, each\n"
         "      begun by an operator's new shift); csv and json export every\n"
         "      record. A line cut short (a station stopped while writing it) is\n"
         "      skipped with a warning; any other malformed line is an error with its\n"
         "      line number (exit 3). --from answers the same from the plant's\n"
         "      store (worked out in the server), narrowed by board serial,\n"
         "      station, work order, the start of the image's SHA-256 and ISO times,\n"
         "      grouped --by (slot; shift: the plant's shifts, which --shifts begins,\n"
         "      06:00,14:00,22:00 by default); with --serial the board's every\n"
         "      attempt first.\n"
         "      push sends record files to the store, each attempt once (a position\n"
         "      file beside each record); init-db creates or upgrades the store's\n"
         "      schema. exit codes: 0, 1 the store failed, 2 bad arguments, 3 a\n"
         "      record cannot be read\n"
         "\n"
         "  doctor [--port NAME] [--json]\n"
         "      check this machine for uploads: each line is a check, \u2713 passed or\n"
         "      \u2717 failed, with the remedy below it: the serial ports with their stable\n"
         "      names, USB ids and drivers, who holds each, your access to each,\n"
         "      ModemManager and whether it ignores each port, brltty, the lock\n"
         "      folders (on Windows: the registry's ports and their names). It opens\n"
         "      no port but the one named with --port, and changes nothing. --json\n"
         "      prints the same as one JSON object. exit codes: 0 nothing blocks an\n"
         "      upload (on the named port, or on at least one port), 1 something\n"
         "      does, 2 bad arguments, 4 --port names no device, a folder or a file\n"
         "\n"
         "  --help\n"
         "      show this text\n";
}

// Hands the arguments after the program name to the command named first. Each command parses the
// rest itself and returns the process's exit code, which run() passes back unchanged. For example,
// 'vantrel-cli upload --port ttyUSB0 --pace fast' calls upload with {"--port", "ttyUSB0",
// "--pace", "fast"}.
int run(int argc, char** argv) {
  // argv[0] is the program's name, so the copy starts at argv + 1. The copy also lets the command
  // word be removed from the front before the rest is handed on.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Nothing follows the program name, so there is no command to run. This is treated as a usage
  // error, so the text goes to stderr and not to stdout.
  if (args.empty()) {
    std::fputs(usage().c_str(), stderr);
    // kExitUsage is the bad-arguments code, 2 in the exit-code lists of the usage text.
    return kExitUsage;
  }
  // Copied, not referenced: the erase below destroys the element that front() returned, and a
  // reference to it would dangle.
  const std::string command = args.front();
  // Removing the command word leaves each command only its own options. Otherwise a command's
  // CommandLine would refuse the word as an unexpected argument, since it refuses any argument no
  // option takes.
  args.erase(args.begin());
  // Help is recognised here only as the command word itself. A '--help' or '-h' after a command is
  // answered by that command's CommandLine::parse, which prints the same text and returns the same
  // code.
  if (command == "--help" || command == "-h" || command == "help") {
    // Help that was asked for goes to stdout with success, unlike the missing-command case, so the
    // text can be piped or paged.
    std::fputs(usage().c_str(), stdout);
    return kExitOk;
  }
  // Commands are matched exactly and case-sensitively, one comparison at a time. 'Upload', or an
  // abbreviation such as 'up', falls through to the unknown-command message below.
  if (command == "inspect") return inspect(args);
  // The command word 'list' and the function name differ. list_ports receives every argument after
  // 'list', including --long and --json.
  if (command == "list") return list_ports(args);
  // The exit codes differ from command to command, for example 4 to 8 for upload's port and
  // controller failures and 1 for doctor's blocking problems. Because run() returns whatever the
  // command returns, these codes reach the shell as they are.
  if (command == "upload") return upload(args);
  // simulate receives both of its forms, a single controller and a --bench fixture, in one
  // argument list; run() does not tell them apart.
  if (command == "simulate") return simulate(args);
  if (command == "doctor") return doctor(args);
  // records takes a record file, --from, or the push and init-db words as its first argument, all
  // from the list it is given. run() only passes them on.
  if (command == "records") return records(args);
  // station is matched last, but the order does not matter: the command names are distinct, so at
  // most one comparison succeeds.
  if (command == "station") return station(args);
  // An unknown command gets a one-line complaint naming it, a blank line and the whole usage text
  // on stderr. This is the same layout bad_arguments uses for a bad option.
  std::fprintf(stderr, "vantrel-cli: unknown command '%s'\n\n%s", command.c_str(), usage().c_str());
  // The same exit code as a bad option, so a script cannot tell a misspelled command from a
  // misspelled option by the code alone.
  return kExitUsage;
}

}  // namespace vantrel::cli
