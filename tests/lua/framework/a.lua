-- Framework fixture: the system A, recording.
-- luacheck: read globals Recorder
Recorder("A")
