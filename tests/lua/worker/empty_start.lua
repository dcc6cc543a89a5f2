-- An Initialize that does nothing, for trains whose other scripts define only Think.
function Initialize() end
