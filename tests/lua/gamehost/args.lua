-- Shows the addon's own arguments: gamehost.args and arg.
Msg(string.format("%d args: %s; arg[0] %s\n", #gamehost.args, table.concat(gamehost.args, ","),
  arg[0]:match("[^/]*$")))
