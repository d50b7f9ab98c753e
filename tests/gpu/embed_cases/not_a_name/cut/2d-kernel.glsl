void a(){}
