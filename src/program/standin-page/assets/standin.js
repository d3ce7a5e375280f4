// Stands in for the finished page until page/dist has been built.
const app = document.getElementById("app");
const title = document.createElement("h1");
title.textContent = "quor Velm";
const tagline = document.createElement("p");
tagline.textContent = "Install, update and open the quor apps";
app.append(title, tagline);
