return "readable"
