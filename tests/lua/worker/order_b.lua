LOAD_ORDER[#LOAD_ORDER + 1] = "b"
function Initialize() print(table.concat(LOAD_ORDER, " ")) end
