// b
console.log("b");
