function Think() error("boom at " .. CurrentTime, 0) end
