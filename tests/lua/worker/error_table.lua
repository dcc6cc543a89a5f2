function Think() error({}) end
