-- Framework fixture: the system C, recording.
-- luacheck: read globals Recorder
Recorder("C")
