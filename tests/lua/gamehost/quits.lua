gamehost.Quit(3)
