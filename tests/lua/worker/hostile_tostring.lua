function Initialize() tostring = 5 end
function Think() error("still reported", 0) end
