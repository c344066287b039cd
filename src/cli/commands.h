#pragma once

// The commands of sdx that need no window and no display server, each its own small program on
// a QCoreApplication:
//
//   sdx ports      the port table, as --list-ports prints it
//   sdx record     incoming frames as CSV, to a file or standard output
//   sdx send       one frame of the given values
//   sdx mark       a mark on the line of the program that holds the port
//   sdx collect    incoming frames in the data log format of Collect Data, without its count limit
//   sdx publish    every frame to an MQTT broker (and InfluxDB), setpoints back
//   sdx sequence   the frames of a sequence file, each at its time, and the answer recorded
//   sdx stream     every frame both ways as it comes, one a line, for a pipe

#include "core/result.h"
#include "serial/port_table.h"

#include <QString>

namespace sdx::cli {

bool IsCommand(const QString &name);
// argv[1] is the command's name.
int RunCommand(int argc, char *argv[]);

// One port a line: name, device and description, separated by tabs. Fails with the system's
// reason when the table cannot be written (a closed pipe, a full disk).
Status PrintPorts(const PortTable &table);

int RunPorts(const QStringList &arguments);
int RunRecord(const QStringList &arguments);
int RunSend(const QStringList &arguments);
int RunMark(const QStringList &arguments);
int RunCollect(const QStringList &arguments);
int RunPublish(const QStringList &arguments);
int RunSequence(const QStringList &arguments);
int RunStream(const QStringList &arguments);

} // namespace sdx::cli
